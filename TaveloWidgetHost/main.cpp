// tavelo-widget-host: shows the Tavelo widgets on the desktop.
#include "TaveloWidgetHost/HostMain.h"

int main(int argc, char** argv) { return tavelo::widgetHostMain(argc, argv); }
