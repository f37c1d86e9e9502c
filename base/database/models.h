#pragma once

// Every record type of the system, for code that needs several of them.

#include "base/database/models_container.h"
#include "base/database/models_firewall.h"
#include "base/database/models_metrics.h"
#include "base/database/models_navari.h"
#include "base/database/models_packages.h"
#include "base/database/models_recurring.h"
#include "base/database/models_relay.h"
#include "base/database/models_server.h"
