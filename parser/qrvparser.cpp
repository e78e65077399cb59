#include "parser/qrvparser.h"
