// The stored definition of the mobile recorder form MainmForm, in the web layer's JSON
// definition format (see web/forms/FormDefinition.h), with the recorder page the frame shows. Kept as a
// raw string so that the form's source carries it without a build step of its own.
#pragma once

#include <string_view>

inline constexpr std::string_view kMainmFormDefinition = R"json(
{
  "name": "MainmForm", "class": "TMainmForm",
  "props": { "ClientWidth": 320, "ClientHeight": 480, "Caption": "MP3 Recorder" },
  "events": { "OnShow": "MobileFormShow" },
  "components": [
    { "name": "Audio", "class": "TWebmURLFrame",
      "props": { "Left": 0, "Top": 0, "Width": 320, "Height": 248, "Align": "alClient", "Color": "clBtnFace",
        "HTML": [
          "<!DOCTYPE html>",
          "<html>",
          "<head>",
          "<link rel=\"stylesheet\" href=\"/assets/vendor/bootstrap-3.3.7/css/bootstrap.min.css\">",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
          "<style>",
          "body { background-color: #000000; }",
          "</style>",
          "</head>",
          "<body>",
          "<div class=\"container text-center\">",
          "<table width=\"200\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">",
          "<tr>",
          "<td colspan=\"2\"><br><button class=\"btn btn-primary\"><div align=\"center\">Start recording</div></button></td>",
          "</tr>",
          "</table>",
          "<br>",
          "<ul id=\"playlist\"></ul>",
          "</div>",
          "<script src=\"files/adapter-latest.js\"></script>",
          "<script src=\"files/index.js\"></script>",
          "<script src=\"files/appmobile.js\"></script>",
          "</body>",
          "</html>"
        ] },
      "events": { "OnAjaxEvent": "AudioAjaxEvent" } },
    { "name": "lsaudioFiles", "class": "TWebmList",
      "props": { "Left": 0, "Top": 248, "Width": 320, "Height": 232, "Align": "alBottom",
                 "Striped": true, "DisclosureIcon": true },
      "events": { "OnClick": "lsaudioFilesClick", "OnDblClick": "lsaudioFilesDblClick",
                  "OnClickHold": "lsaudioFilesClickHold", "OnSwipe": "lsaudioFilesSwipe",
                  "OnAjaxEvent": "lsaudioFilesAjaxEvent" } },
    { "name": "timergravacao", "class": "TWebmTimer",
      "props": { "Enabled": false, "ClientEvent": ["function(sender)", "{", " ", "}"] },
      "events": { "OnTimer": "timergravacaoTimer" } }
  ]
}
)json";
