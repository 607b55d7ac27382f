// What `wordrt-kit init` writes into a new study folder: a commented
// study.toml and an example items table, both valid as they stand.
#pragma once
#include <cstdint>
#include <string>

// The commented study.toml for a study called name, with seed as the
// lists' seed.
std::string StudyTemplate(const std::string& name, uint64_t seed);
// The example items.csv.
std::string ItemsTemplate();
