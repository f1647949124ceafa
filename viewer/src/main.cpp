// vyxclient: the streaming viewer.
#include "viewer/src/app/run_viewer.hpp"

int main(int argc, char** argv) { return viewer::app::run_viewer(argc, argv); }
