// Connection URLs and command-line words as they may appear in the log or
// in an alert: a URL loses its user information (user name and password)
// and the values of its secret parameters (password, token, ticket ...;
// see ZURL::isSecretParameterName), an option "--name=value" its value when
// the name is a secret one, and a word that looks like a URL but does not
// parse is withheld whole, since nothing tells where its secrets end.
//
// hvEraseSecrets overwrites the same secrets in a command-line word in
// place, for the copy the process shows (/proc/PID/cmdline, ps).
//
// Threading: any thread; no state.
#pragma once

#include "foundation/ZObject.h"

class ZArray;
class ZString;

// The URL text redacted; "<none>" for null.
void hvLoggableURL(ZSmartPtr<ZString>& out, const ZString* text);
// One command-line word redacted.
void hvLoggableArgument(ZSmartPtr<ZString>& out, const ZString* word);
// A list of the words redacted, for "%N"; null for null.
void hvLoggableArguments(ZSmartPtr<ZArray>& out, const ZArray* words);

// Overwrites with "x" the secrets of the word (a URL's password and the
// values of its secret parameters, the value of a secret "--name=value"
// option), keeping its length and everything else.
void hvEraseSecrets(char* word);
