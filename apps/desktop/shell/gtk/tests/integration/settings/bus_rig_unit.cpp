// The private session bus and the fake status-bar host of the status-bar item's suite, built
// into this suite as they are.
#include "../../../../tray/tests/integration/tray_bus/bus_rig.cpp"
