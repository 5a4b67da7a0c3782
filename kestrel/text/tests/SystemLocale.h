// The system code page follows the locale of the environment: a case sets the one it needs
// and puts the old one back when it ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class SystemLocale {
public:
    explicit SystemLocale(const char* locale)
    {
        if (const char* old = std::getenv("LC_ALL"))
            old_ = old;
        setenv("LC_ALL", locale, 1);
    }
    ~SystemLocale()
    {
        if (old_)
            setenv("LC_ALL", old_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    SystemLocale(const SystemLocale&) = delete;
    SystemLocale& operator=(const SystemLocale&) = delete;

private:
    std::optional<std::string> old_;
};
