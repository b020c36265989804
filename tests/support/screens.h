// The program's screens as a user sees them, written out row by row.
#pragma once

#include <string>
#include <vector>

// The working notice alone: row 10 from column 15.
std::vector<std::string> notice_screen();
// The usage screen.
std::vector<std::string> usage_screen();
// The report for an echo and three grouped totals.
std::vector<std::string> report_screen(const std::string& echo, const std::string& files,
                                       const std::string& bytes, const std::string& dirs,
                                       bool whole_tree);
// The fatal error screen: "Program: FILTALLY  " on row 7, then the message rows.
std::vector<std::string> fatal_screen(const std::vector<std::string>& message_rows);
