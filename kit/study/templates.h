// What `wordrt-kit init` writes into a new study folder: a commented
// study.toml and an example items table, both valid as they stand.
#pragma once
#include <string>

// The commented study.toml for a study called name.
std::string StudyTemplate(const std::string& name);
// The example items.csv.
std::string ItemsTemplate();
