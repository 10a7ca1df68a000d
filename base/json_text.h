#pragma once
// JSON text for strings whose bytes must come back unchanged. A string is
// quoted the way the JSON library's default writer quotes it wherever its
// bytes are UTF-8, so that files keep the text they have always had; bytes
// that are not UTF-8 are copied as they are, where that writer would put
// U+FFFD or another character in their place and so change the string for
// good. The library's reader gives such bytes back unchanged, but text that
// holds them is not strict JSON.
//
// Failure convention: pure functions of their arguments; nothing fails.

#include <string>

// `bytes` in double quotes: '"', '\\' and the control characters escaped
// (\b \f \n \r \t, the rest and NUL as \u00XX), printable ASCII and DEL as
// they are, every other well-formed UTF-8 sequence as \uXXXX in lower-case
// hex (a surrogate pair above U+FFFF), and each byte that starts no
// well-formed sequence copied unchanged.
std::string JsonQuoteString(const std::string& bytes);
