#include "run/run_sequence.h"
#include "sys/dos.h"
#include "sys/host/host_volume.h"
#include "sys/screen.h"
#include "sys/terminal_screen.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // A closed pipe on standard output must not end the run before its screens.
    std::signal(SIGPIPE, SIG_IGN);
    screen_install(make_terminal_screen());
    // Drive C: is the directory the program is started in, current at its root.
    constexpr int drive_c = 3;
    dos_mount(drive_c, make_host_volume("."));
    dos_select_drive(drive_c);
    // The run is over once its last screen is written (straight to the
    // terminal, nothing is buffered): the process ends at once, and the
    // kernel takes back the volume's threads, descriptors and memory faster
    // than letting them go one by one would.
    std::_Exit(run_filtally(argc, argv));
}
