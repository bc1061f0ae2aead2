#include "app/launch.h"

int main(int argc, char** argv) { return quillora::app::launch(argc, argv); }
