// One member of a JSON object as text (json-c underneath), for the status
// lines modem tools print.
#pragma once
#include <string>

// Parses text as a JSON object and gives its member name as text: a
// boolean or integer as "%d", a double as "%f", a string as it is. False
// (out untouched) for text that is no JSON object (a cut line, say), a
// missing member or one of another type (null, object, array).
bool json_field_text(const char *text, const char *name, std::string *out);
