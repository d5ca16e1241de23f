/*
 * Keeps two lists per component: raw pointers to everything registered with it, used for lookup by
 * name, and owning pointers to the heap ones it must delete. A heap component is normally in both,
 * and its destructor takes it out of the first through its owner. Names are unique within one
 * owner, with the empty name exempt.
 */
#include "platform/ui/component.h"

#include <algorithm>
#include <stdexcept>

namespace dimesc::ui {

TComponent::TComponent(TComponent* owner, std::string name) : TObject(std::move(name)), owner_(owner) {
    // If registration throws, construction fails and this destructor does not run.
    if (owner_) {
        owner_->insertComponent(this);
    }
}

TComponent::~TComponent() {
    // Runs first because each deleted component unregisters through its owner pointer, which needs
    // this list alive.
    destroyOwnedComponents();
    // Members held by value are gone by now; anything still registered belongs elsewhere.
    for (TComponent* component : components_) {
        component->owner_ = nullptr;
    }
    if (owner_) {
        owner_->removeComponent(this);
    }
}

void TComponent::setName(std::string name) {
    // Checked before the change, so a refused name leaves the old one; keeping its own name is
    // allowed.
    if (owner_ && !name.empty()) {
        const TComponent* other = owner_->FindComponent(name);
        if (other && other != this) {
            throw std::logic_error("duplicate component name: " + name);
        }
    }
    TObject::setName(std::move(name));
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    if (name.empty()) {
        return nullptr;
    }
    auto it = std::find_if(components_.begin(), components_.end(),
                           [&](const TComponent* c) { return c->Name() == name; });
    return it == components_.end() ? nullptr : *it;
}

void TComponent::adopt(std::unique_ptr<TComponent> component) {
    owned_.push_back(std::move(component));
}

bool TComponent::ownsComponent(const TComponent* component) const {
    return std::any_of(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == component; });
}

bool TComponent::destroyOwned(TComponent* component) {
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == component; });
    if (it == owned_.end()) {
        return false;
    }
    // Taken out of the list before deletion, so code run by the destructor does not find a
    // half-destroyed entry there.
    std::unique_ptr<TComponent> doomed = std::move(*it);
    owned_.erase(it);
    doomed.reset();
    return true;
}

void TComponent::destroyOwnedComponents() {
    while (!owned_.empty()) {
        std::unique_ptr<TComponent> doomed = std::move(owned_.back());
        owned_.pop_back();
        doomed.reset();
    }
}

void TComponent::insertComponent(TComponent* component) {
    if (FindComponent(component->Name())) {
        throw std::logic_error("duplicate component name: " + component->Name());
    }
    components_.push_back(component);
}

void TComponent::removeComponent(TComponent* component) {
    std::erase(components_, component);
}

} // namespace dimesc::ui
