// The --json output of list, info, get and models: one JSON object, built
// field by field, with strings escaped as JSON wants them.
#ifndef TQRCAP_JSON_H
#define TQRCAP_JSON_H

#include <string>
#include <string_view>
#include <vector>

namespace tqrcap {

class JsonObject {
  public:
    JsonObject& Add(std::string_view name, std::string_view text);
    JsonObject& Add(std::string_view name, const char* text) {
        return Add(name, std::string_view(text));
    }
    JsonObject& Add(std::string_view name, long long number);
    JsonObject& Add(std::string_view name, int number) {
        return Add(name, static_cast<long long>(number));
    }
    JsonObject& Add(std::string_view name, double number);
    JsonObject& Add(std::string_view name, bool value);
    // A value that is already JSON (an object or an array).
    JsonObject& AddRaw(std::string_view name, std::string_view json);

    std::string Text() const { return "{" + fields_ + "}"; }

  private:
    void Name(std::string_view name);
    std::string fields_;
};

std::string JsonQuote(std::string_view text);
// "[a, b, ...]" from values that are already JSON.
std::string JsonArray(const std::vector<std::string>& values);

}  // namespace tqrcap

#endif  // TQRCAP_JSON_H
