#pragma once

// QML names for C++ types that live in libraries without a QML module of
// their own, so that QML tooling knows their properties.

#include "core/routing/router.h"
#include "stelvan_app.h"

#include <QtQml/qqml.h>

namespace tavlo {

struct RouterForeign {
    Q_GADGET
    QML_FOREIGN(tavlo::Router)
    QML_NAMED_ELEMENT(Router)
    QML_UNCREATABLE("Router is built by the application")
};

struct StelvanAppForeign {
    Q_GADGET
    QML_FOREIGN(tavlo::StelvanApp)
    QML_NAMED_ELEMENT(StelvanApp)
    QML_UNCREATABLE("StelvanApp is built by the application")
};

} // namespace tavlo
