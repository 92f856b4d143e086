// Names of 16 UTF-16 units, each with one unit just past ASCII (U+0080,
// U+00E9, U+00FF, U+0100) or at its top (U+007F) at one place, every
// place in turn, and each as a listing shows it in UTF-8: for the ASCII
// runs that names are read by, eight and four units at a time.
#pragma once

#include <string>
#include <vector>

struct shown_name {
    std::u16string name;
    std::string utf8;
};

inline std::vector<shown_name> names_past_ascii()
{
    const std::pair<char16_t, std::string> units[] = {{0x7F, "\x7F"},
                                                      {0x80, "\xC2\x80"},
                                                      {0xE9, "\xC3\xA9"},
                                                      {0xFF, "\xC3\xBF"},
                                                      {0x100, "\xC4\x80"}};
    std::vector<shown_name> names;
    for (const auto &[unit, utf8] : units) {
        for (size_t at = 0; at < 16; at++) {
            shown_name n;
            n.name = u"abcdefghijklmno" + std::u16string(1, static_cast<char16_t>(u'A' + at));
            n.utf8.assign(n.name.begin(), n.name.end());
            n.name[at] = unit;
            n.utf8.replace(at, 1, utf8);
            names.push_back(n);
        }
    }
    return names;
}
