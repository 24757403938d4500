/*
 * Generates the program's entry point, where wxWidgets creates and runs the application object.
 */
#include "app/varnel_config_app.h"

wxIMPLEMENT_APP(VarnelConfigApp);
