/*
 * Registers the Ravlin resource collection with Qt's resource system.
 */
#include "Resources.h"

#include <QtGlobal>

void RavlinInitResources() { Q_INIT_RESOURCE(Ravlin); }
