// Start-up checks of form definitions against the published handlers and fields.
#include "TestForms.h"

#include <gtest/gtest.h>

namespace {

// The test form's definition with one text replaced.
std::string Edited(std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. A text that is not found records a non-fatal failure
  // naming it, and the definition is returned unchanged.
  std::string def(TTestForm::Definition());
  auto at = def.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) def.replace(at, from.size(), to);
  return def;
}

// The class info is built from TTestForm's published handlers and fields, but it carries the given
// class name and definition text. This lets a case pair a sound definition with a different class.
// The runtime_error message is returned, or "" when Validate accepts. Other exception types are
// not caught and fail the test.
std::string ValidationError(const std::string& definition, std::string className = "TTestForm") {
  FormClassInfo info = MakeFormClassInfo<TTestForm>(std::move(className));
  info.definitionText = definition;
  try {
    info.Validate();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Both test forms must pass with their own definitions. The second one must also come out marked
// as mobile.
TEST(FormDefinition, TheTestFormsAreValid) {
  EXPECT_EQ(ValidationError(std::string(TTestForm::Definition())), "");
  FormClassInfo m = MakeFormClassInfo<TTestmForm>("TTestmForm");
  EXPECT_NO_THROW(m.Validate());
  EXPECT_TRUE(m.mobile);
}

// Each case changes one thing in an otherwise valid definition. "class mismatch" keeps the
// definition but registers it under another class name, and "not JSON" replaces the text entirely.
TEST(FormDefinition, BadDefinitionsStopTheStartWithAClearMessage) {
  struct Case {
    const char* what;
    std::string definition;
    std::string className;
    const char* expected;  // part of the message
  } cases[] = {
      {"missing handler", Edited("\"btnAddClick\", \"OnAjaxEvent\"", "\"btnPlayClick\", \"OnAjaxEvent\""),
       "TTestForm", "TestForm: btnAdd.OnClick is bound to btnPlayClick, which TTestForm does not publish"},
      {"missing show handler", Edited("\"OnShow\": \"FormShow\"", "\"OnShow\": \"MobileFormShow\""), "TTestForm",
       "TestForm.OnShow is bound to MobileFormShow"},
      {"wrong signature", Edited("\"OnClick\": \"btnFailClick\"", "\"OnClick\": \"AnyAjaxEvent\""), "TTestForm",
       "btnFail.OnClick is bound to AnyAjaxEvent, whose signature does not fit OnClick"},
      {"form event that is no form's", Edited("\"OnShow\": \"FormShow\"", "\"OnShow\": \"FormShow\", \"OnClick\": \"FormShow\""),
       "TTestForm", "TestForm: unknown form event OnClick"},
      {"form's script events bound to a plain handler", Edited("\"OnShow\": \"FormShow\"", "\"OnShow\": \"FormShow\", \"OnAjaxEvent\": \"FormShow\""),
       "TTestForm", "TestForm.OnAjaxEvent is bound to FormShow, whose signature does not fit OnAjaxEvent"},
      {"unknown event", Edited("\"OnClick\": \"lsRowsClick\"", "\"OnSwipe\": \"lsRowsClick\""), "TTestForm",
       "lsRows: TWebListBox has no event OnSwipe"},
      {"unknown property", Edited("\"Caption\": \"Fail\"", "\"Caption\": \"Fail\", \"Colour\": 1"), "TTestForm",
       "btnFail: unknown property Colour of TWebButton"},
      {"unknown class", Edited("\"class\": \"TWebLabel\"", "\"class\": \"TUniLabel\""), "TTestForm",
       "lbText: unknown class TUniLabel"},
      {"parent listed later", Edited("\"parent\": \"panel\",\n      \"props\": { \"Left\": 4", "\"parent\": \"lsRows\",\n      \"props\": { \"Left\": 4"),
       "TTestForm", "btnAdd: parent lsRows is not listed before it"},
      {"duplicate name", Edited("\"name\": \"btnFail\"", "\"name\": \"btnAdd\""), "TTestForm", "two components named btnAdd"},
      {"published field without component", Edited("\"name\": \"img\"", "\"name\": \"img2\""), "TTestForm",
       "TTestForm publishes the field img, which its definition does not hold"},
      {"field of another class", Edited("\"name\": \"lbText\", \"class\": \"TWebLabel\"", "\"name\": \"lbText\", \"class\": \"TWebButton\""),
       "TTestForm", "the field lbText of TTestForm does not fit the component's class TWebButton"},
      {"class mismatch", std::string(TTestForm::Definition()), "TMainForm", "its definition names the class TTestForm"},
      {"not JSON", "{ nope", "TTestForm", "not valid JSON"},
      {"tab sheet outside a page control", Edited("\"name\": \"tabOne\", \"class\": \"TWebTabSheet\", \"parent\": \"pages\"",
                                                  "\"name\": \"tabOne\", \"class\": \"TWebTabSheet\""),
       "TTestForm", "a tab sheet's parent must be a page control"},
  };
  // The expected text only has to appear somewhere in the message, so a message may carry more
  // context around it. SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = ValidationError(c.definition, c.className);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// EXPECT_EXIT runs the registration in a child process and requires exit code 1. The third
// argument is a regular expression matched against the child's stderr; its '|' accepts either of
// the two "cannot start" lines.
TEST(FormDefinitionDeathTest, RegistrationAtStartUpEndsTheProcessWithTheReason) {
  FormClassInfo info = MakeFormClassInfo<TTestForm>("TTestForm");
  std::string def(TTestForm::Definition());
  // The 13 is the length of "\"lsRowsClick\"", which is 11 letters plus two quotes. The quotes are
  // replaced with the name so the result stays a JSON string.
  def.replace(def.find("\"lsRowsClick\""), 13, "\"lsRowsTap\"");
  info.definitionText = def;
  EXPECT_EXIT(RegisterAppFormClassOrExit(info), testing::ExitedWithCode(1),
              "cannot start: form definition TestForm|cannot start: form TestForm: "
              "lsRows.OnClick is bound to lsRowsTap, which TTestForm does not publish");
}
