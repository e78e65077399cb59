#include "host/db/dbtables.h"
