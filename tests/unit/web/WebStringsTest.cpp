#include "web/forms/WebStrings.h"

#include <gtest/gtest.h>

using web::EListError;
using web::TWebStrings;

TEST(WebStrings, MissingIndexRaisesTheListError) {
  TWebStrings s{"a", "b"};
  for (int bad : {-1, 2, 100}) {
    SCOPED_TRACE(bad);
    try {
      (void)s[bad];
      FAIL() << "no error";
    } catch (const EListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
      EXPECT_EQ(e.Index(), bad);
    }
    EXPECT_THROW(s.Delete(bad), EListError);
    EXPECT_THROW(s.Put(bad, "x"), EListError);
  }
  EXPECT_EQ(s[1], "b");
}

TEST(WebStrings, NameValueRows) {
  TWebStrings p{"mp3file=abc=", "Direction=left", "plain"};
  EXPECT_EQ(p.Values("MP3FILE"), "abc=");
  EXPECT_EQ(p.Values("direction"), "left");
  EXPECT_EQ(p.Values("plain"), "");
  EXPECT_EQ(p.Values("missing"), "");
  EXPECT_EQ(p.Names(0), "mp3file");
  EXPECT_EQ(p.Names(2), "");
  EXPECT_EQ(p.ValueFromIndex(1), "left");
  p.SetValue("direction", "right");
  p.SetValue("new", "1");
  EXPECT_EQ(p.Text(), "mp3file=abc=\ndirection=right\nplain\nnew=1");  // the row takes the name as given
}

TEST(WebStrings, EveryChangeMovesTheVersion) {
  TWebStrings s;
  auto v = s.Version();
  s.Add("a");
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  s.Clear();
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  (void)s.Count();
  (void)s.IndexOf("a");
  EXPECT_EQ(s.Version(), v);
}
