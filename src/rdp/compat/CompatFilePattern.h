// The file-name pattern matcher with which drive redirection answers a
// server's directory queries: "*" and "?" wildcards, ASCII case-insensitive.
//
// Threading: any thread.
#pragma once

// False for a null name or pattern. "*" matches everything; "*" followed by
// plain text matches names that end with that text; a pattern without
// wildcards matches the equal name. Otherwise each wildcard in turn matches
// the text before it, itself and the text up to the next wildcard against
// the rest of the name (a "?" takes one character, a "*" runs to the first
// place where the following text begins); text behind the last such match
// is not looked at. The two-character DOS wildcards ("~*", "~.", "~?") are
// not offered: they are logged and match.
bool filePatternMatch(const char* fileName, const char* pattern);
