/*
 * Defines one logging category per area of the program, all under the "kelvra." prefix.
 */
#include "common/logging.h"

Q_LOGGING_CATEGORY(lcApp, "kelvra.app")
Q_LOGGING_CATEGORY(lcStore, "kelvra.store")
Q_LOGGING_CATEGORY(lcBridge, "kelvra.bridge")
Q_LOGGING_CATEGORY(lcSync, "kelvra.sync")
Q_LOGGING_CATEGORY(lcWeb, "kelvra.web")
Q_LOGGING_CATEGORY(lcUi, "kelvra.ui")
