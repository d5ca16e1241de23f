#pragma once
// TObject and TComponent: names, owners and the registry of owned components.
//
// A component registers with its owner on construction and unregisters on destruction, so a form
// finds its controls (and non-visual members) by name in creation order. Components are usually
// members of their owner held by value; create<T>() makes one on the heap that the owner deletes.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dimesc::ui {

class TObject {
  public:
    explicit TObject(std::string name = {}) : name_(std::move(name)) {}
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    const std::string& Name() const { return name_; }
    virtual void setName(std::string name) { name_ = std::move(name); }

  private:
    std::string name_;
};

class TComponent : public TObject {
  public:
    // Throws std::logic_error when the owner already holds a component of that (non-empty) name.
    explicit TComponent(TComponent* owner = nullptr, std::string name = {});
    ~TComponent() override;

    void setName(std::string name) override;
    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* FindComponent(std::string_view name) const; // null when absent

    // A heap component owned by this one: new T(this, args...), deleted with this owner.
    template <class T, class... Args> T& create(Args&&... args) {
        auto component = std::make_unique<T>(this, std::forward<Args>(args)...);
        T& result = *component;
        owned_.push_back(std::move(component));
        return result;
    }

  protected:
    // Takes ownership of a component already registered with this owner.
    void adopt(std::unique_ptr<TComponent> component);
    bool ownsComponent(const TComponent* component) const; // taken with adopt()/create()
    // Deletes one component taken with adopt()/create(); false when this owner does not hold it.
    bool destroyOwned(TComponent* component);
    // Deletes every component taken with adopt()/create(), newest first.
    void destroyOwnedComponents();

  private:
    void insertComponent(TComponent* component);
    void removeComponent(TComponent* component);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<std::unique_ptr<TComponent>> owned_;
};

} // namespace dimesc::ui
