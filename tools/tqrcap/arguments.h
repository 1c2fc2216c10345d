// The options of one command: "--name VALUE", "--name=VALUE" and flags, in
// any order among the positional arguments. Every command parses its words
// through this, so options look and fail the same everywhere.
#ifndef TQRCAP_ARGUMENTS_H
#define TQRCAP_ARGUMENTS_H

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tqrcap {

struct OptionRule {
    std::string_view name;  // with the leading "--"
    bool takesValue;
};

class ParsedArgs {
  public:
    std::vector<std::string> positionals;

    bool Has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
    // The option's value (empty for a flag), or none when it was not given.
    std::optional<std::string> Value(std::string_view name) const;

  private:
    friend bool ParseArguments(std::span<const std::string>, std::span<const OptionRule>,
                               ParsedArgs&, std::string&);
    std::map<std::string, std::string> values_;
};

// Splits words into options and positionals. A word that starts with "--" is an
// option and must be one of rules; "-" followed by a digit is a (negative)
// positional value; any other word starting with "-" is refused. An option may
// be given once. False with a message in error otherwise.
bool ParseArguments(std::span<const std::string> words, std::span<const OptionRule> rules,
                    ParsedArgs& parsed, std::string& error);

// Whole-text numbers; false when the text is not one or is outside [min, max].
bool ParseInt(std::string_view text, long long min, long long max, long long& value);
bool ParseDouble(std::string_view text, double& value);

// The integer value of option name, when given, into value; false with a
// message naming the option when it is not a whole number in [min, max].
bool IntOption(const ParsedArgs& parsed, std::string_view name, long long min, long long max,
               std::optional<long long>& value, std::string& error);

// ASCII case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tqrcap

#endif  // TQRCAP_ARGUMENTS_H
