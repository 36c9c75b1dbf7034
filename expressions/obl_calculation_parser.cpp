#include "expressions/obl_calculation_parser.h"

#include "kernel/fbl_method_parser.h"

namespace {

// The kernel's view of the parser: one parser per text, over the field's base object.
class CalculationParserService : public FBL_MethodParser {
 public:
  OBL_Item* Parse(FBL_BaseObjectServices* scope, char* text) override {
    OBL_CaclculationParser parser(scope);
    return parser.Parse(text);
  }
};

CalculationParserService gService;

}  // namespace

void OBL_RegisterCalculationParser() { FBL_SetMethodParser(&gService); }
