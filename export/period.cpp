// The reference period: the initial and final month, and the checks of leaving the selection group.

#include "export/Cli_fis06200.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"

namespace dimesc {

using namespace ui;

// An empty month is an error also when a field is only left; the order of the months matters only
// once the user exports. The focus moves first, so the user is in the field while reading the message.
void TfrmDimeSC::Vd_Data(bool required) {
    if (lib::EmptyString(depMesInicial.Text())) {
        depMesInicial.SetFocus();
        lib::MensErro(msgPadrao.Msg("DTINICIAL_INF"), true);
    }
    if (lib::EmptyString(depMesFinal.Text())) {
        depMesFinal.SetFocus();
        lib::MensErro(msgPadrao.Msg("DTFINAL"), true);
    }
    depMesInicial.CheckValidDate();
    depMesFinal.CheckValidDate();
    // Both edits hold the first day of their month, so this compares whole months, years included.
    if (required && depMesFinal.GetDate() < depMesInicial.GetDate()) {
        depMesInicial.SetFocus();
        lib::MensErro(msgPadrao.Msg("Dt_inv"), true);
    }
}

void TfrmDimeSC::depMesInicialExit(TObject&) {
    Vd_Data(false);
}

void TfrmDimeSC::depMesFinalExit(TObject&) {
    Vd_Data(false);
}

// Blank codes pass here; blank months do not.
void TfrmDimeSC::grbDadosRelExit(TObject&) {
    Vd_Imposto(false);
    Vd_Empresa(false);
    Vd_Inscricao(false);
    Vd_Data(false);
}

} // namespace dimesc
