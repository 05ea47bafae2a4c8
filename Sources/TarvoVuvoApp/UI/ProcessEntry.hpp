#pragma once

namespace TarvoVuvoApp::UI {

// The whole process: chooses its mode from the arguments and the bundle, runs it and returns the
// exit status. The windowed application returns when it has terminated.
int runProcess(int argc, char** argv);

} // namespace TarvoVuvoApp::UI
