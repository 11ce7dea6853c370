/*
 * Reads and writes "systems.toml", a list of [[rom]] tables, each with a path and an optional
 * system tag. parse_rows checks the shape and reports where the first bad node sits. parse_systems
 * turns the rows into a map, and read_systems turns any failure into an empty map. systems_text
 * writes the map back in path order, and write_systems stores that text atomically.
 */
#include "veskel-app/library/systems.h"

#include <toml++/toml.h>

#include <optional>
#include <vector>

#include "base/error.h"
#include "veskel-app/files.h"
#include "veskel-app/library/tomlio.h"
#include "veskel-app/toml_guard.h"

namespace tovrane::library {

namespace fs = std::filesystem;

namespace {

std::string where(const toml::node& node) {
  const toml::source_position& p = node.source().begin;
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

std::vector<std::pair<std::string, std::string>> parse_rows(const std::string& text, const fs::path& path) {
  toml::table doc;
  try {
    doc = toml_guard::parse(text, files::display(path));
  } catch (const toml::parse_error& e) {
    throw Error(std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) +
                ", column " + std::to_string(e.source().begin.column) + ")");
  }
  std::vector<std::pair<std::string, std::string>> rows;
  const toml::node* list = doc.get("rom");
  // A text without "rom" has no rows. Other top-level keys, and row keys other than "path" and
  // "system", are not looked at.
  if (list == nullptr) return rows;
  const toml::array* array = list->as_array();
  if (array == nullptr) throw Error(where(*list) + ": rom: expected an array of tables");
  for (const toml::node& element : *array) {
    const toml::table* table = element.as_table();
    if (table == nullptr) throw Error(where(element) + ": rom: expected a table");
    // The row number counts from 1 and matches the element's place, since every earlier element
    // either gave a row or threw.
    const std::string row = "rom " + std::to_string(rows.size() + 1) + ": ";
    const toml::node* path_node = table->get("path");
    if (path_node == nullptr) throw Error(where(*table) + ": " + row + "path: missing");
    if (!path_node->is_string()) throw Error(where(*path_node) + ": " + row + "path: expected a string");
    std::string system;
    if (const toml::node* system_node = table->get("system")) {
      if (!system_node->is_string()) {
        throw Error(where(*system_node) + ": " + row + "system: expected a string");
      }
      // A row without "system" keeps the empty tag.
      system = system_node->as_string()->get();
    }
    rows.emplace_back(path_node->as_string()->get(), std::move(system));
  }
  return rows;
}

}  // namespace

SystemsMap parse_systems(const std::string& text, const fs::path& source) {
  SystemsMap systems;
  for (auto& [path_text, system] : parse_rows(text, source)) {
    // The later row wins with its own path form.
    const fs::path key(path_text);
    // Erasing first matters because emplace alone would keep the earlier key. For rows "a/b" then
    // "a//b", the map ends up holding "a//b" with the second row's tag.
    systems.erase(key);
    systems.emplace(key, std::move(system));
  }
  return systems;
}

SystemsMap read_systems(const fs::path& dir) {
  const fs::path path = dir / "systems.toml";
  const std::optional<std::string> text = tomlio::read_text(path);
  if (!text) return {};
  try {
    return parse_systems(*text, path);
  } catch (const Error& e) {
    tomlio::warn_ignoring(path, e.text());
    return {};
  }
}

std::string systems_text(const SystemsMap& systems) {
  // An empty map is written as an empty array, which reads back as no rows.
  if (systems.empty()) return "rom = []\n";
  std::string out;
  for (const auto& [path, system] : systems) {
    if (!out.empty()) out += "\n";
    out += "[[rom]]\n";
    // path_text gives the UTF-8 text that TOML strings require; rows are separated by a blank
    // line.
    out += "path = " + tomlio::string_value(path_text(path)) + "\n";
    out += "system = " + tomlio::string_value(system) + "\n";
  }
  return out;
}

void write_systems(const SystemsMap& systems, const fs::path& dir) {
  // The folder is created first so the atomic write has a place to put the file.
  tomlio::create_folder(dir);
  files::write_atomic(dir / "systems.toml", systems_text(systems));
}

}  // namespace tovrane::library
