// The export screen's parameters button: the company must be valid before its parameters can open.

#include "export/Cli_fis06200.h"
#include "params/Cli_fis06210.h"

namespace dimesc {

void TfrmDimeSC::sbtParamClick(ui::TObject&) {
    Vd_Empresa(true);
    CriaParamDimeSc();
}

} // namespace dimesc
