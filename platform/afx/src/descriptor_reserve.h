// Descriptors for the framework's own windows. Drawing a window under X can take descriptors
// (a shared-memory segment arrives as one); when the process has none left, the X connection
// drops the reply and is lost, and a box that reports the shortage is never drawn. So the
// framework holds a few from the start and gives them back while a message box is up.
#pragma once

namespace afx::detail {

// Raises the soft limit on open descriptors to the hard limit, as programs that need a few
// more than the default do.
void raise_descriptor_limit();

// The soft limit on open descriptors, and how many are free under it.
int descriptor_limit();
int free_descriptors();
// What the program, Qt's start-up (display connection, fonts, plugins, the accessibility bus),
// a reception and the reserve take together, with room to spare.
int descriptors_needed();

// Takes up to the reserve's size, as many as can be had; again after a loan.
void hold_descriptor_reserve();
// Closes the reserve (at the end of the program's entry).
void drop_descriptor_reserve();
// Descriptors held now.
int reserved_descriptors();

// While one lives, the reserve is closed so that the windows opened meanwhile can use it; the
// last one to end takes it again. Owner thread of the windows only.
class DescriptorLoan {
public:
    DescriptorLoan();
    ~DescriptorLoan();
    DescriptorLoan(const DescriptorLoan&) = delete;
    DescriptorLoan& operator=(const DescriptorLoan&) = delete;
};

}  // namespace afx::detail
