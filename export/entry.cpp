// The module entry and the export screen's lifecycle: opening, creation, activation, closing.

#include <initializer_list>

#include "export/Cli_fis06200.h"
#include "platform/library/dialogs.h"
#include "platform/library/settings.h"
#include "platform/ui/application.h"

namespace dimesc {

TfrmDimeSC* frmDimeSC = nullptr;
bool boIdCriado = false;
bool boCriaParam = false;

void TfrmDimeSC::FormCreate(ui::TObject& sender) {
    lib::TfrmPadrImportExport::FormCreate(sender);
    // The screen opens even when the server cannot be reached or anything else here goes wrong: the
    // failure is not reported, and the steps after it are left undone.
    try {
        lib::WaitWindowGuard wait(ui::Application().MainForm(), 0);
        netArqDig.Open();
        const ui::CalendarDate today = ui::Application().clock().today();
        depDtContab.SetDate({today.year, today.month, today.day});
        wait.hide();
        // Designed enabled; only the balance-sheet box enables them again.
        for (ui::TControl* control : std::initializer_list<ui::TControl*>{
                 &lblAtivo, &lblPassivo, &lblDre, &lblDespesas, &lblDtContab, &medAtivo, &medPassivo, &medDre,
                 &medDespesas, &depDtContab, &btpAtivo, &btpPassivo, &btpDre, &btpDespesas}) {
            control->setEnabled(false);
        }
    } catch (...) {
    }
}

void TfrmDimeSC::netArqDigBeforeConnect(net::TNetConnection& sender) {
    sender.setPort(lib::WebPort());
    sender.setHost(lib::WebURL());
}

void TfrmDimeSC::FormActivate(ui::TObject& sender) {
    lib::TfrmPadrImportExport::FormActivate(sender);
    Refresh();
}

void TfrmDimeSC::FormClose(ui::TObject& sender, ui::TCloseAction& action) {
    lib::TfrmPadrImportExport::FormClose(sender, action);
    boIdCriado = false;
    netArqDig.Close();
}

// The closed screen is freed after the close; so is every screen when the host frees its forms
// without closing them. Either way the next entry call must create a new one, never reach this one.
void TfrmDimeSC::FormDestroy(ui::TObject& sender) {
    lib::TfrmPadrImportExport::FormDestroy(sender);
    if (frmDimeSC == this) {
        frmDimeSC = nullptr;
        boIdCriado = false;
    }
}

} // namespace dimesc

void CriaArqDig() {
    using namespace dimesc;
    // Back to the default cursor on every way out, a failed creation included.
    ui::CursorGuard busy(ui::crHourGlass, ui::crDefault);
    if (!boIdCriado) {
        frmDimeSC = ui::Application().CreateForm<TfrmDimeSC>();
        boIdCriado = true;
    }
    frmDimeSC->setWindowState(ui::wsNormal);
    frmDimeSC->Show();
}

void IniProc() {
    CriaArqDig();
}
