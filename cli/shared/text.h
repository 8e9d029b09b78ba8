// Case folding for values the command line takes in any case: the one
// folding of them all, ASCII only so that no locale changes what matches.
#pragma once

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
// cuts the message short nor an escape byte reaches the terminal.
std::string printable(const std::string& text);

}  // namespace cli
