<?xml version="1.0" encoding="UTF-8"?>
<!-- The login page: name and password, posted to login.cgi. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:value-of select="/zem_morvane_page/@title"/></title>
        <link rel="icon" type="image/png" href="favicon.png"/>
        <xsl:call-template name="style"/>
        <xsl:call-template name="address-script"><xsl:with-param name="current" select="'login.cgi'"/></xsl:call-template>
      </head>
      <body>
        <div class="bar">
          <h1>RAID Management Console</h1>
          <span class="ver">Version <xsl:value-of select="$version"/></span>
        </div>
        <form class="login box" id="login" method="post" action="login.cgi">
          <h2>Login</h2>
          <xsl:call-template name="messages"/>
          <input type="hidden" name="func" value="Auth"/>
          <input type="hidden" name="userid" value="{$uid}"/>
          <label for="user">User name</label>
          <input type="text" id="user" name="user" maxlength="63" autofocus="autofocus"/>
          <label for="pwd">Password</label>
          <input type="password" id="pwd" name="pwd" maxlength="63"/>
          <input type="submit" id="submit" value="Login"/>
        </form>
        <!-- A refused login shows the name that was typed again; the
             password is never kept. -->
        <script type="text/javascript"><xsl:text><![CDATA[
(function () {
  var form = document.getElementById("login"), user = document.getElementById("user");
  var key = "zemLoginUser";
  try {
    if (document.querySelector(".messages li.error") && sessionStorage.getItem(key)) {
      user.value = sessionStorage.getItem(key);
      document.getElementById("pwd").focus();
    }
    form.addEventListener("submit", function () { sessionStorage.setItem(key, user.value); });
  } catch (e) {}
})();
]]></xsl:text></script>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
