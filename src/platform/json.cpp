#include "platform/json.h"

#include <json-c/json.h>

#include "platform/fmt.h"

bool json_field_text(const char *text, const char *name, std::string *out) {
  if (!text || !name) return false;
  json_tokener *tok = json_tokener_new();
  if (!tok) return false;
  json_object *root = json_tokener_parse_ex(tok, text, -1);
  // A text that ends inside the object is incomplete, not an object.
  bool whole = root && json_tokener_get_error(tok) == json_tokener_success;
  json_tokener_free(tok);
  json_object *member = nullptr;
  bool ok = false;
  if (whole && json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, name, &member)) {
    switch (json_object_get_type(member)) {
      case json_type_boolean:
      case json_type_int:
        *out = strfmt("%d", json_object_get_int(member));
        ok = true;
        break;
      case json_type_double:
        *out = strfmt("%f", json_object_get_double(member));
        ok = true;
        break;
      case json_type_string:
        *out = json_object_get_string(member);
        ok = true;
        break;
      default:
        break;
    }
  }
  if (root) json_object_put(root);
  return ok;
}
