#include "web/forms/WebStrings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

TEST(WebStrings, SharedRowsAreOneCopyUntilAListChangesItsOwn) {
  auto rows = std::make_shared<const web::TSharedRows>(std::vector<std::string>{"a", "b\xff", "c"});
  TWebStrings first, second;
  first.Assign(rows);
  second.Assign(rows);
  EXPECT_EQ(first.Shared(), second.Shared());
  EXPECT_TRUE(first.IsShared());
  // The text a reply carries is made once, and written as a reply writes it.
  EXPECT_EQ(rows->Json(), rows->Json());
  EXPECT_EQ(*rows->Json(), "[\"a\",\"b\xEF\xBF\xBD\",\"c\"]");

  // Every kind of change leaves the other holders as they were.
  const std::vector<std::string> shown = rows->Lines();
  auto change = std::vector<std::function<void(TWebStrings&)>>{
      [](TWebStrings& s) { s.Add("d"); },          [](TWebStrings& s) { s.Insert(0, "d"); },
      [](TWebStrings& s) { s.Delete(1); },         [](TWebStrings& s) { s.Put(0, "d"); },
      [](TWebStrings& s) { s.SetValue("a", "1"); }, [](TWebStrings& s) { s.Clear(); }};
  for (std::size_t i = 0; i < change.size(); ++i) {
    SCOPED_TRACE(i);
    TWebStrings own;
    own.Assign(rows);
    const auto version = own.Version();
    change[i](own);
    EXPECT_NE(own.Lines(), shown);
    EXPECT_GT(own.Version(), version);
    EXPECT_EQ(rows->Lines(), shown);
    EXPECT_EQ(second.Lines(), shown);
  }
  // Rows that a kept reply holds are not changed under it either.
  TWebStrings alone{"x"};
  auto held = alone.Shared();
  (void)held->Json();
  alone.Put(0, "y");
  EXPECT_EQ(*held->Json(), "[\"x\"]");
  EXPECT_EQ(alone[0], "y");
  EXPECT_EQ(*alone.Shared()->Json(), "[\"y\"]");
}

TEST(WebStrings, ListingsOfAChangingFolderShareTheirNames) {
  auto first = web::TSharedRows::Next(nullptr, {"a", "b", "c"});
  auto second = web::TSharedRows::Next(first, {"b", "new", "c", "b"});
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"b", "new", "c", "b"}));
  EXPECT_TRUE(second->Same({"b", "new", "c", "b"}));
  EXPECT_FALSE(second->Same({"b", "new", "c"}));
  // Names that remain are the same strings; a new one is its own.
  EXPECT_EQ(second->Rows()[0], first->Rows()[1]);
  EXPECT_EQ(second->Rows()[2], first->Rows()[2]);
  EXPECT_EQ(second->Rows()[3], first->Rows()[1]);
  EXPECT_EQ(second->Rows()[1].use_count(), 1);
  EXPECT_EQ(*second->Json(), R"(["b","new","c","b"])");
}

TEST(WebStrings, RowsKeepTheirJsonOnlyWhileAskedTo) {
  auto rows = std::make_shared<const web::TSharedRows>(std::vector<std::string>{"a"});
  std::weak_ptr<const std::string> made = rows->Json();
  EXPECT_TRUE(made.expired());  // nobody holds it
  auto held = rows->Json();
  EXPECT_EQ(rows->Json(), held);  // made once while held
  held.reset();
  rows->KeepJson(true);
  made = rows->Json();
  EXPECT_FALSE(made.expired());
  EXPECT_EQ(rows->Json(), made.lock());
  rows->KeepJson(false);
  EXPECT_TRUE(made.expired());

  // A list alone with its rows changes them in place: their JSON is made again.
  TWebStrings alone{"x"};
  alone.Shared()->KeepJson(true);
  EXPECT_EQ(*alone.Shared()->Json(), R"(["x"])");
  alone.Put(0, "y");
  EXPECT_EQ(*alone.Shared()->Json(), R"(["y"])");
}
