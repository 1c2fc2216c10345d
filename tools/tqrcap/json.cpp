/*
 * Builds JSON text by appending to strings, with no tree in between. Each Add overload writes the
 * quoted key through Name and then its value, and returns the object so calls can be chained. Keys
 * keep the order of the calls, and a repeated name is written twice, since nothing looks for
 * duplicates.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

namespace tqrcap {

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast keeps UTF-8 bytes of 0x80 and above out of this branch where char is
                // signed, so they pass through unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (const std::string& value : values) {
        // A size of 1 means only the bracket is there, so the first value gets no comma.
        out += (out.size() > 1 ? ", " : "") + value;
    }
    return out + "]";
}

void JsonObject::Name(std::string_view name) {
    fields_ += (fields_.empty() ? "" : ", ") + JsonQuote(name) + ": ";
}

JsonObject& JsonObject::Add(std::string_view name, std::string_view text) {
    Name(name);
    fields_ += JsonQuote(text);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view name, long long number) {
    Name(name);
    fields_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view name, double number) {
    Name(name);
    if (!std::isfinite(number)) {
        fields_ += "null";  // JSON has no infinities
        return *this;
    }
    char text[32];
    // Nine significant digits: 0.1 stays 0.1, and 1234567890 becomes 1.23456789e+09.
    std::snprintf(text, sizeof text, "%.9g", number);
    fields_ += text;
    return *this;
}

JsonObject& JsonObject::Add(std::string_view name, bool value) {
    Name(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view name, std::string_view json) {
    Name(name);
    fields_ += json;
    return *this;
}

}  // namespace tqrcap
