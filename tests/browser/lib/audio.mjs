// Sound files for browser tests (sox and ffmpeg), and what ffprobe reads from them.
import { execFileSync } from 'node:child_process';

// A mono 16-bit 48 kHz sine WAV at half volume: the fake microphone's input.
export function makeToneWav(file, seconds, hz = 440) {
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file,
    'synth', String(seconds), 'sine', String(hz), 'vol', '0.5']);
}

// A 64 kbit/s MP3 of a sine: a recording that did not come from the browser.
export function makeSineMp3(file, seconds, hz = 660) {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}`,
    '-c:a', 'libmp3lame', '-b:a', '64k', file]);
}

// The container format ffprobe sees ("mp3") and the duration in seconds.
export function probeAudio(file) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name,duration',
    '-of', 'json', file]).toString());
  return { format: out.format.format_name, duration: Number(out.format.duration) };
}
