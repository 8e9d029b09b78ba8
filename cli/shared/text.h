// Case folding for values the command line takes in any case: the one
// folding of them all, ASCII only so that no locale changes what matches.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// ASCII letters in lower case; other bytes as they are.
std::string lowerCase(std::string text);
// ASCII letters in upper case; other bytes as they are.
std::string upperCase(std::string text);
// A name as an option spells it: trimmed, lower case, spaces as dashes
// ("Removal Style" is removal-style).
std::string optionToken(const std::string& name);

// `text` for a message: control bytes as \xNN, so that a stray NUL neither
// cuts the message short nor an escape byte reaches the terminal, and so
// every byte that is not part of a UTF-8 character (a UTF-16 file, a Latin-1
// name): a log, a JSON one above all, stays UTF-8.
std::string printable(const std::string& text);

// The length of the UTF-8 character `text` holds at `at` (1 to 4), or 0
// where none starts there (a stray continuation, a character cut short, an
// overlong form, a surrogate, past U+10FFFF).
std::size_t utf8Length(const std::string& text, std::size_t at);

}  // namespace cli
