// Reading back what a run or a tool wrote: a file's bytes and a text's lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The whole content of `file`; empty when it cannot be read.
std::string file_text(const std::filesystem::path& file);
// `text` cut at its line ends, which are dropped; a last line without one
// counts too.
std::vector<std::string> split_lines(const std::string& text);
