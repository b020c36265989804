#include "support/screens.h"

#include "support/child_run.h"

std::vector<std::string> notice_screen()
{
    std::vector<std::string> rows(9, "");
    rows.push_back("              FILTALLY Is Hard At Work !! Don't Touch The Keyboard.");
    return expected_screen(rows);
}

std::vector<std::string> usage_screen()
{
    return expected_screen({
        "\t                     *** FILTALLY **** ",
        "\t                   Version 2.1, 05/32/92",
        "\t************************************************************",
        "\t************************************************************",
        "\tThis program is designed to count all files and bytes con-  ",
        "\ttained in a single directory specified in the target path   ",
        "\tentered as the first two command line arguments. If the user",
        "\tenters the optional third command line argument, '/S', the  ",
        "\tfile and byte count returned by the program includes all    ",
        "\tdirectories and sub-directories in the directory 'tree'     ",
        "\tspecified by the user.  DOS file masks like '*.*', may be   ",
        "\tused.                                                       ",
        "\t          EXAMPLE: FILTALLY c:\\test *.* /S                 ",
        "\tDon't forget the space between the first, second and third  ",
        "\targuments.   Good Luck, and Happy Computing!!               ",
        "\t************************************************************",
    });
}

std::vector<std::string> report_screen(const std::string& echo, const std::string& files,
                                       const std::string& bytes, const std::string& dirs,
                                       bool whole_tree)
{
    return expected_screen({
        "\t                    ****  FILTALLY  ****",
        "\t                   Version 2.1, 05/32/92",
        "\t**************************************************************",
        "\t**************************************************************",
        "\tThis program counts all the files and all the bytes in a      ",
        "\tspecified directory. If you entered the '/S' parameter as     ",
        "\tthe third command line argument, the following statistics     ",
        "\ton files and bytes include all subsidiary or sub-directories  ",
        "\tin the directory tree which you specified in your path cri-   ",
        "\tteria. The search path which you originally entered was:      ",
        "\t\t--> " + echo,
        "\t**************************************************************",
        "\t           Total Files Counted: " + files,
        "\t           Total Bytes Counted: " + bytes,
        "\t    Total Directories Searched: " + dirs,
        whole_tree ? "\t    Stats cover all directories in the directory tree!!"
                   : "\t    Stats cover only files in this single directory!!",
        "\t**************************************************************",
    });
}

std::vector<std::string> fatal_screen(const std::vector<std::string>& message_rows)
{
    std::vector<std::string> rows(6, "");
    rows.push_back("Program: FILTALLY  ");
    rows.insert(rows.end(), message_rows.begin(), message_rows.end());
    return expected_screen(rows);
}

std::vector<std::string> change_directory_screen(const std::string& dos_path)
{
    return fatal_screen({"count_files - Failed while changing to ", "a new directory: " + dos_path});
}

std::vector<std::string> search_failed_screen(const std::string& routine, const std::string& dos_path,
                                              const std::string& cause)
{
    return fatal_screen({routine + " - Failed while searching", "a directory: " + dos_path, "Cause: " + cause});
}

std::vector<std::string> first_directory_memory_screen()
{
    std::vector<std::string> screen = notice_screen();
    screen[10] = expected_screen({"trimko: Error allocating memory for first directory entry"})[0];
    return screen;
}

std::vector<std::string> later_directory_memory_screen()
{
    return fatal_screen({"dir_setup - Ran out of memory while", "allocating additonal memory for directory",
                         "structures!!!!"});
}

std::vector<std::string> unrecorded_start_screen()
{
    std::vector<std::string> rows = notice_screen();
    rows.resize(10);
    rows.insert(rows.end(), {"Program FILTALLY - getpars_dir failed!!", "Original Directory Was:  ",
                             "Failure occurred at original getpars"});
    return expected_screen(rows);
}
