/*
 * Turns command-line words into positionals and named option texts, then into numbers within a
 * range. ParseArguments checks each option against the caller's rules and stores its raw text in
 * ParsedArgs; IntOption later fetches that text by name and hands it to ParseInt. A refused word
 * or value gives false, and the number parsers then leave their output untouched.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tqrcap {

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
    const auto it = values_.find(std::string(name));
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool ParseArguments(std::span<const std::string> words, std::span<const OptionRule> rules,
                    ParsedArgs& parsed, std::string& error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Tested before the option checks, so "-10" and "-.5" become positionals and not unknown
        // options.
        if (word.size() >= 2 && word[0] == '-' &&
            (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.')) {
            parsed.positionals.push_back(word);
            continue;
        }
        if (word.rfind("--", 0) != 0) {
            // A lone "-" and an empty word pass this test and count as positionals.
            if (word.size() > 1 && word[0] == '-') {
                error = "unknown option " + word;
                return false;
            }
            parsed.positionals.push_back(word);
            continue;
        }
        const std::size_t equals = word.find('=');
        // Without "=", equals is npos and substr keeps the whole word; "--gain=5" gives "--gain".
        const std::string name = word.substr(0, equals);
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const OptionRule& s) { return s.name == name; });
        if (rule == rules.end()) {
            error = "unknown option " + name;
            return false;
        }
        if (parsed.values_.count(name) != 0) {
            error = name + " given twice";
            return false;
        }
        std::string value;
        if (rule->takesValue) {
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it looks like, so "--cool -10" works; ++i keeps
                // it from being parsed again.
                value = words[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
            // Refuses "--out=" too, so an empty stored text can only belong to a flag.
            if (value.empty()) {
                error = name + " needs a value";
                return false;
            }
        } else if (equals != std::string::npos) {
            error = name + " takes no value";
            return false;
        }
        parsed.values_.emplace(name, std::move(value));
    }
    return true;
}

bool ParseInt(std::string_view text, long long min, long long max, long long& value) {
    // from_chars does not accept a leading "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    long long parsed = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    // ptr short of end refuses trailing text such as "12ms"; ec also reports a number too large
    // for long long.
    if (text.empty() || ec != std::errc{} || ptr != end || parsed < min || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseDouble(std::string_view text, double& value) {
    // strtod wants a terminated string; from_chars for doubles would do, but
    // this keeps "+1.5" and "1e3" the way users type them.
    const std::string copy(text);
    if (copy.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(copy.c_str(), &end);
    // Refuses trailing text, and also "nan", "inf" and "1e999", which strtod takes or turns into
    // infinity.
    if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

bool IntOption(const ParsedArgs& parsed, std::string_view name, long long min, long long max,
               std::optional<long long>& value, std::string& error) {
    const std::optional<std::string> text = parsed.Value(name);
    // An option that was not given is a success and leaves value alone, so the caller can apply
    // its own default.
    if (!text) {
        return true;
    }
    long long number = 0;
    if (!ParseInt(*text, min, max, number)) {
        error = std::string(name) + " wants a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not '" + *text + "'";
        return false;
    }
    value = number;
    return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters of b as a has. The
    // casts keep tolower defined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace tqrcap
