// Device strings as the contract holds them: the system's UTF-16 as this build's wide characters,
// at most 255 characters, and never a character split by a cut. Templates over the character
// type, so the UTF-16 form (wchar_t on Windows) is tested where wchar_t is wider.
#ifndef ORBELIN_HID_WIN_TEXT_H
#define ORBELIN_HID_WIN_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform.h"

namespace hid_win {

constexpr size_t kMaxStringCharacters = 255;

inline bool is_high_surrogate(uint32_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}

inline bool is_low_surrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

// `units` (UTF-16, ending at a 0 or after `count`) as at most `max_characters` characters:
// UTF-16 units for a 16-bit Char, code points for a 32-bit one. A pair is one character, kept
// whole or not at all. A lone surrogate counts as one and stays as it is, so the caller's
// conversion can tell it is no character.
template <typename Char>
std::basic_string<Char> text_of(const WCHAR* units, size_t count,
                                size_t max_characters = kMaxStringCharacters) {
  static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32");
  std::basic_string<Char> out;
  for (size_t i = 0, characters = 0; i < count && units[i] != 0 && characters < max_characters;
       ++i, ++characters) {
    const uint32_t unit = static_cast<uint16_t>(units[i]);
    const uint32_t next = i + 1 < count ? static_cast<uint16_t>(units[i + 1]) : 0;
    if (!is_high_surrogate(unit) || !is_low_surrogate(next)) {
      out += static_cast<Char>(unit);
      continue;
    }
    if (sizeof(Char) == 2) {
      out += static_cast<Char>(unit);
      out += static_cast<Char>(next);
    } else {
      out += static_cast<Char>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
    }
    ++i;
  }
  return out;
}

// How many of `text`'s units fit in `room` units without splitting a pair.
template <typename Char>
size_t fitting_units(const std::basic_string<Char>& text, size_t room) {
  if (text.size() <= room) return text.size();
  if (sizeof(Char) == 2 && room > 0 && is_high_surrogate(static_cast<uint16_t>(text[room - 1])) &&
      is_low_surrogate(static_cast<uint16_t>(text[room]))) {
    return room - 1;
  }
  return room;
}

}  // namespace hid_win

#endif  // ORBELIN_HID_WIN_TEXT_H
