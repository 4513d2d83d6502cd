// What the till shows, for the test to read: entries in the order they
// came, joined by " | " in the element "till"; a weight or status shown
// again is one entry. The test plays the cashier by calling the till's
// functions (window.till) from outside.
"use strict";
window.notes = [];
window.note = function (entry) {
    const shown = entry.startsWith("weight ") || entry.startsWith("status ");
    if (shown && window.notes[window.notes.length - 1] === entry) {
        return;
    }
    window.notes.push(entry);
    document.getElementById("till").textContent = window.notes.join(" | ");
};
