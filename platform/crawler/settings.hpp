#pragma once
// Crawl settings: named values, each set at a priority. A value replaces the one in force only
// when it is set at the same or a higher priority, so a spider's own settings win over the
// project's and the built-in defaults, and lose to settings given on the command line.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::crawler {

// "default" 0, "command" 10, "addon" 15, "project" 20, "spider" 30, "cmdline" 40; a number
// given as text is taken as is. Raises ValueError for any other name.
int priority_value(std::string_view name);

class Settings {
 public:
  // Settings holding only the built-in defaults of the settings the engine reads.
  static Settings with_defaults();

  // Sets `name` when `priority` is at least the priority of the value in force.
  void set(const std::string& name, Json value, int priority);
  bool contains(const std::string& name) const { return values_.count(name) != 0; }
  // The value in force; nullptr when the name was never set.
  const Json* find(const std::string& name) const;
  std::optional<int> priority_of(const std::string& name) const;
  std::vector<std::string> names() const;

  // Typed reads; the default is returned when the name is unset or null. Text values are read
  // the way a settings file writes them ("1", "true", "0.5"); anything unreadable is a
  // ValueError that names the setting.
  bool get_bool(const std::string& name, bool fallback = false) const;
  long long get_int(const std::string& name, long long fallback = 0) const;
  double get_float(const std::string& name, double fallback = 0) const;
  std::string get_string(const std::string& name, const std::string& fallback = "") const;
  // A list, or a comma-separated text split into a list.
  std::vector<Json> get_list(const std::string& name) const;
  // An object; a JSON text holding an object is parsed.
  Json get_dict(const std::string& name) const;

 private:
  struct Entry {
    Json value;
    int priority;
  };
  std::map<std::string, Entry> values_;
};

}  // namespace sorvane::platform::crawler
