// The command-line binding: a table of parameters, the parser for the forms the tools accept, and
// the usage listing.
//
// Forms: arguments beginning with "/", "--" or "-" (tried in that order) and at least one more
// character are switches; the first ":" or "=" separates a value. Names compare without regard
// to case, with every prefix; a positional parameter can also be named by its long name. Other
// arguments fill the positional parameters in position order. Empty arguments are ignored. A text
// parameter named as a switch needs a value that is not empty ("/DestFileName:" does not fit); a
// text switch named without ":" or "=" takes the next argument as its value ("-k key.bin"). A
// text switch given twice does not fit, nor does a value that the switch does not accept, nor
// two switches of one exclusive group.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellamy {

struct ParameterDefinition {
  std::string name;         // the property name, e.g. "SourceFileName"
  int position = 0;         // 1, 2, ... for positional parameters; 0 for a named switch
  std::string description;  // shown in the usage listing
  bool required = false;
  bool isBoolean = false;  // a switch without value; otherwise a text parameter
  std::string shortName;   // e.g. "y"; empty when none
  std::string longName;    // empty: the property name (unless it equals the short name)
  // For a text switch: whether a value fits (none: every value that is not empty).
  std::function<bool(std::string_view)> accepts;
  // Switches that name the same group exclude each other: at most one of them fits.
  std::string exclusiveGroup;
};

// A positional text parameter, also settable by its name as a switch.
inline ParameterDefinition PositionalParameter(std::string name, int position,
                                               std::string description, bool required) {
  return ParameterDefinition{
      std::move(name), position, std::move(description), required, false, {}, {}, {}, {}};
}

// An optional Boolean switch.
inline ParameterDefinition BooleanSwitch(std::string name, std::string shortName,
                                         std::string longName, std::string description) {
  return ParameterDefinition{std::move(name),
                             0,
                             std::move(description),
                             false,
                             true,
                             std::move(shortName),
                             std::move(longName),
                             {},
                             {}};
}

// An optional named text switch, given as -short:VALUE, /long:VALUE, --long=VALUE, -short VALUE
// and the like; accepts, when given, decides which values fit; exclusiveGroup, when given, names
// the switches of which at most one fits.
inline ParameterDefinition TextSwitch(std::string name, std::string shortName, std::string longName,
                                      std::string description,
                                      std::function<bool(std::string_view)> accepts = {},
                                      std::string exclusiveGroup = {}) {
  return ParameterDefinition{std::move(name),
                             0,
                             std::move(description),
                             false,
                             false,
                             std::move(shortName),
                             std::move(longName),
                             std::move(accepts),
                             std::move(exclusiveGroup)};
}

enum class ParseOutcome {
  Bound,    // the command line fits: the values are set
  Unfit,    // it does not fit the parameters
  Help,     // an explicit help request (-h, -?, --help, /?, /h in any case and form)
  Version,  // --version in any case and form
};

class CommandLineParser {
 public:
  CommandLineParser(std::vector<ParameterDefinition> parameters, bool slashAlwaysStartsSwitch);

  ParseOutcome Parse(const std::vector<std::string>& arguments);

  // After Bound: the value of a text parameter ("" when not given) or a Boolean switch.
  const std::string& Text(std::string_view name) const;
  bool Flag(std::string_view name) const;

  // The usage listing for executableName, wrapped at wrapAtColumn.
  std::vector<std::string> Usage(std::string_view executableName, size_t wrapAtColumn) const;

 private:
  const ParameterDefinition* Find(std::string_view name) const;
  bool IsSwitch(std::string_view argument, std::string_view& name, std::string_view& value,
                bool& hasValue) const;

  std::vector<ParameterDefinition> parameters_;
  bool slashAlwaysStartsSwitch_;
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, bool, std::less<>> flags_;
};

// A program's parameters are a plain struct T; its table ties each definition to the field that
// takes the value, so binding needs no code of the program's own.
template <typename T>
struct BoundParameter {
  BoundParameter(std::string T::*field, ParameterDefinition parameter)
      : definition(std::move(parameter)), text(field) {}
  BoundParameter(bool T::*field, ParameterDefinition parameter)
      : definition(std::move(parameter)), flag(field) {}

  ParameterDefinition definition;
  std::string T::*text = nullptr;  // a text parameter's field
  bool T::*flag = nullptr;         // a Boolean switch's field
};

template <typename T>
using ParameterTable = std::vector<BoundParameter<T>>;

template <typename T>
std::vector<ParameterDefinition> Definitions(const ParameterTable<T>& table) {
  std::vector<ParameterDefinition> definitions;
  for (const BoundParameter<T>& p : table) definitions.push_back(p.definition);
  return definitions;
}

// The parameters as parser bound them (after ParseOutcome::Bound).
template <typename T>
T BoundValues(const ParameterTable<T>& table, const CommandLineParser& parser) {
  T values{};
  for (const BoundParameter<T>& p : table) {
    if (p.text != nullptr) values.*p.text = parser.Text(p.definition.name);
    if (p.flag != nullptr) values.*p.flag = parser.Flag(p.definition.name);
  }
  return values;
}

// The parameters of a program that reads a source and writes one destination file.
struct SourceAndDestination {
  std::string SourceFileName;
  std::string DestFileName;
};

}  // namespace pellamy
