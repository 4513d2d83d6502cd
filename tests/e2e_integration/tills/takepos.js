// Dolibarr TakePOS's scale button, with jQuery (Debian's libjs-jquery):
//   htdocs/takepos/index.php  WeighingScale(), as on Dolibarr's develop
//   branch: $.ajax POST of {token: 'notrequired'} to TAKEPOS_PRINT_SERVER +
//   "/scale/index.php"; .done() reloads the lines from invoice.php with the
//   answer as `number` (no action there, so the line is drawn again as it
//   is; a page that adds action=updateqty, as some forks do, sets the line's
//   quantity, and invoice.php deletes the line for a number of 0 or none).
//   Without .fail(), an error status leaves everything as it is.
// Here the reload of the lines is the note of the number it would carry.
"use strict";
window.openTill = function (version, url) {
    window.till = {
        WeighingScale: function () {
            $.ajax({
                type: "POST",
                data: { token: "notrequired" },
                url: url + "/scale/index.php",
            })
            .done(function (editnumber) {
                note("number=" + editnumber);
            });
        },
    };
    note("ready");
};
