/*
 * Holds the process's thousands separator behind gMutex. ThousandSeparator reads it from the
 * locale once, SetThousandSeparator and LoadThousandSeparatorFromLocale overwrite it, and
 * FormatGrouped inserts it between digit groups.
 */
#include "platform/NumberFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <mutex>

#include "platform/CodePage.h"

namespace platform {
namespace {

std::mutex gMutex;
bool gLoaded = false;
std::string gSeparator;

bool IsValidUtf8(const std::string& s) {
  std::string again;
  // The string counts as valid when decoding each character and encoding it again reproduces it
  // byte for byte.
  for (std::size_t pos = 0; pos < s.size();) AppendUtf8(again, NextUtf8Char(s, pos));
  return again == s;
}

// Uses a locale object of its own so that the process-wide locale stays "C" for everything else.
std::string ReadSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return {};
  // sep is copied before freelocale, which may release the text that nl_langinfo_l returned.
  std::string sep = nl_langinfo_l(THOUSEP, loc);
  freelocale(loc);
  return IsValidUtf8(sep) ? sep : std::string();
}

}  // namespace

std::string ThousandSeparator() {
  std::lock_guard lock(gMutex);
  // gLoaded, not an empty gSeparator, marks that the first read is done, because an empty
  // separator is a valid result.
  if (!gLoaded) {
    gSeparator = ReadSeparator();
    gLoaded = true;
  }
  return gSeparator;
}

void SetThousandSeparator(std::string separator) {
  std::lock_guard lock(gMutex);
  gSeparator = std::move(separator);
  gLoaded = true;
}

void LoadThousandSeparatorFromLocale() { SetThousandSeparator(ReadSeparator()); }

std::string FormatGrouped(std::uint64_t value, int minDigits, const std::string& separator) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < minDigits) {
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  }
  if (separator.empty()) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 * separator.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before position i whenever the digits from i to the end form whole groups
    // of three. Example: 1234567 gives 1,234,567, and 5 with minDigits 2 gives 05.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string FormatGrouped(std::uint64_t value, int minDigits) {
  return FormatGrouped(value, minDigits, ThousandSeparator());
}

}  // namespace platform
