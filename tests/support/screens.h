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
// The fatal error screen of a directory the count cannot change to.
std::vector<std::string> change_directory_screen(const std::string& dos_path);
// The fatal error screen of a search the drive could not finish:
// `routine` is dir_setup or count_files.
std::vector<std::string> search_failed_screen(const std::string& routine, const std::string& dos_path,
                                              const std::string& cause);
// Running out of memory for the directory list: for its first directory the
// message is printed below the notice; for a later one it is a fatal error.
std::vector<std::string> first_directory_memory_screen();
std::vector<std::string> later_directory_memory_screen();
// A start directory that cannot be recorded: the message below the notice.
std::vector<std::string> unrecorded_start_screen();
