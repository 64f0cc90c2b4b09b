// An init script that keeps every microphone track a page opens in window.openedTracks, so a test
// can see whether the microphone was let go (a live track keeps it open).
export const WATCH_TRACKS = () => {
  const md = navigator.mediaDevices;
  if (!md) return;
  const original = md.getUserMedia.bind(md);
  window.openedTracks = [];
  md.getUserMedia = async (c) => {
    const stream = await original(c);
    window.openedTracks.push(...stream.getTracks());
    return stream;
  };
};
