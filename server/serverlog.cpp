/*
 * Defines the server's logging category, showing info messages and above by default.
 */
#include "server/serverlog.h"

Q_LOGGING_CATEGORY(lcServer, "kelvra.server", QtInfoMsg)
