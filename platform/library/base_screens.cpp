/*
 * Wires the common form events to virtual methods and sets up the buttons shared by two kinds of
 * derived screen. The events go through lambdas that call the virtual handlers, so a derived
 * screen changes behaviour by overriding rather than by reassigning the events. The confirm and
 * export buttons get no click handler here; a derived screen supplies it.
 */
#include "platform/library/base_screens.h"

namespace dimesc::lib {

TfrmPadrao::TfrmPadrao(ui::TComponent* owner, std::string name) : ui::TForm(owner, std::move(name)) {
    OnCreate = [this](ui::TObject& sender) { FormCreate(sender); };
    OnActivate = [this](ui::TObject& sender) { FormActivate(sender); };
    OnClose = [this](ui::TObject& sender, ui::TCloseAction& action) { FormClose(sender, action); };
    OnDestroy = [this](ui::TObject& sender) { FormDestroy(sender); };
    lblCodTela.setFont(ui::TFont{true, 7});
}

void TfrmPadrao::FormCreate(ui::TObject&) {}

void TfrmPadrao::FormActivate(ui::TObject&) {}

void TfrmPadrao::FormClose(ui::TObject&, ui::TCloseAction& action) {
    // An override that skips the base handler must set the action itself, or the closed screen is
    // not marked for freeing.
    action = ui::TCloseAction::caFree;
}

void TfrmPadrao::FormDestroy(ui::TObject&) {}

TfrmPadrImportExport::TfrmPadrImportExport(ui::TComponent* owner, std::string name)
    : TfrmPadrao(owner, std::move(name)) {
    setFormStyle(ui::fsMDIChild);
    sbtImportExport.setHint("Exportar");
    sbtImportExport.setShowHint(true);
    sbtImportExport.setGlyph("export");
    sbtImportExport.setBounds(4, 4, 32, 32);
}

TfrmRotiGeral::TfrmRotiGeral(ui::TComponent* owner, std::string name) : TfrmPadrao(owner, std::move(name)) {
    setKeyPreview(true);
    sbtConfirma.setHint("Confirmar");
    sbtConfirma.setShowHint(true);
    sbtConfirma.setGlyph("confirm");
    sbtConfirma.setBounds(4, 4, 32, 32);
    sbtCancel.setHint("Cancelar");
    sbtCancel.setShowHint(true);
    sbtCancel.setGlyph("cancel");
    // 40 is the confirm button's start of 4 plus its size of 32 and a gap of 4.
    sbtCancel.setBounds(4, 40, 32, 32);
    sbtCancel.OnClick = [this](ui::TObject& sender) { sbtCancelClick(sender); };
}

void TfrmRotiGeral::sbtCancelClick(ui::TObject&) {
    Close();
}

} // namespace dimesc::lib
