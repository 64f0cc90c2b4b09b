#pragma once
// The process's number format: the thousands separator of the user's locale, read once at first
// use (the locale environment of the process, LC_NUMERIC), and replaceable for tests.
#include <cstdint>
#include <string>

namespace platform {

// The separator as UTF-8 text; empty when the locale defines none.
std::string ThousandSeparator();
void SetThousandSeparator(std::string separator);
// Reads the separator from the locale environment again (LC_ALL / LC_NUMERIC / LANG).
void LoadThousandSeparatorFromLocale();

// `value` in decimal with at least `minDigits` digits (leading zeros), the separator between
// each group of three digits counted from the right, as the picture ",00" gives for minDigits 2.
std::string FormatGrouped(std::uint64_t value, int minDigits, const std::string& separator);
std::string FormatGrouped(std::uint64_t value, int minDigits);

}  // namespace platform
