// SPDX-License-Identifier: MIT
// Glyphs for the user's terminal: the characters of the session's picture (all of them
// code page 437 characters, as Unicode) written as UTF-8 for a UTF-8 terminal, or as ASCII
// stand-ins for any other (lines and corners as - | +, blocks as #, the rest as ?), so no
// byte above 0x7E reaches a terminal that cannot show it. Pure.
#pragma once
#include <string>

namespace telmox {

// The ASCII character shown for ch on a terminal without UTF-8.
char AsciiStandIn(char32_t ch);

// Appends the bytes that show ch in one cell: UTF-8, or the ASCII stand-in.
void AppendGlyph(char32_t ch, bool utf8, std::string& out);

}  // namespace telmox
