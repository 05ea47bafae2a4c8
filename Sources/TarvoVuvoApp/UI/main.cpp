#include "TarvoVuvoApp/UI/ProcessEntry.hpp"

int main(int argc, char** argv) { return TarvoVuvoApp::UI::runProcess(argc, argv); }
