#include "platform/intl_resources.h"

IntlDateSettings GetIntlDateSettings() { return IntlDateSettings{kMonthDayYear, '/', ':'}; }
