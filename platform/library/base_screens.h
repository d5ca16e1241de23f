#pragma once
// The base screens of the component library. A screen derives from one, adds its controls, and
// overrides FormCreate / FormClose / FormActivate, calling the base's handler first.

#include "platform/library/messages.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace dimesc::lib {

// The screens' common frame: the message table, the screen-code label, the selection group on the
// left and the button panel on the right.
class TfrmPadrao : public ui::TForm {
  public:
    TfrmPadrao(ui::TComponent* owner, std::string name);

    TMessages msgPadrao{this, "msgPadrao"};
    ui::TGroupBox grbDadosRel{this, "grbDadosRel", this};
    ui::TPanel panMenu{this, "panMenu", this};
    ui::TPanel panBotoes{this, "panBotoes", &panMenu};
    ui::TLabel lblCodTela{this, "lblCodTela", &panMenu};

  protected:
    virtual void FormCreate(ui::TObject& sender);
    virtual void FormActivate(ui::TObject& sender);
    // The base close handler frees the closed screen.
    virtual void FormClose(ui::TObject& sender, ui::TCloseAction& action);
    virtual void FormDestroy(ui::TObject& sender);
};

// Base of the import and export screens: an MDI child with the export button and a progress panel.
class TfrmPadrImportExport : public TfrmPadrao {
  public:
    TfrmPadrImportExport(ui::TComponent* owner, std::string name);

    ui::TButtonFlat sbtImportExport{this, "sbtImportExport", &panBotoes};
    ui::TPanel panProgresso{this, "panProgresso", this};
    ui::TProgressBar pgbProgresso{this, "pgbProgresso", &panProgresso};
};

// Base of the routine screens: a modal dialog with the confirm and cancel buttons. Typed keys reach
// the screen before the focused control.
class TfrmRotiGeral : public TfrmPadrao {
  public:
    TfrmRotiGeral(ui::TComponent* owner, std::string name);

    ui::TButtonFlat sbtConfirma{this, "sbtConfirma", &panBotoes};
    ui::TButtonFlat sbtCancel{this, "sbtCancel", &panBotoes};

  protected:
    // The cancel button closes the screen without saving.
    virtual void sbtCancelClick(ui::TObject& sender);
};

} // namespace dimesc::lib
