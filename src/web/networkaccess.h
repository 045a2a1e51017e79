#pragma once

class QNetworkAccessManager;

// The one manager that the web helpers send their requests through. Created on first use on the
// UI thread and owned by the application object.
QNetworkAccessManager *sharedNetworkAccessManager();
