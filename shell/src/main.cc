// Kassora, the Tillwise desktop shell.
#include "app.h"

int main(int argc, char** argv) { return run_shell(argc, argv); }
